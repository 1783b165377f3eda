// ordav-admin: administration of Ordav's security store.
#include "admin/cli.h"

int main(int argc, char** argv) { return admin::Run(argc, argv); }
