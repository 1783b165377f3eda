// Where a benchmark of the security store keeps its stores: a throwaway folder under
// /tmp with the SQLite file in it and, where PostgreSQL 15 is installed, a throwaway
// cluster (the tests' tests/security/pg_cluster.sh) with one database. Both go when the
// object does, after every benchmark has ended.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef ORDAV_SOURCE_DIR
#error "a benchmark that keeps stores is built with ORDAV_SOURCE_DIR (bench/CMakeLists.txt)"
#endif

namespace bench {

class Places {
 public:
  // `name` tells the folder apart: /tmp/ordav-NAME-XXXXXX. An empty folder() says it
  // could not be made.
  explicit Places(const std::string& name) {
    std::string pattern = "/tmp/ordav-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    sqlite_ = folder_ + "/security.db";
  }
  ~Places() {
    if (!record_.empty() && !cluster("stop")) std::fprintf(stderr, "could not stop the cluster\n");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& sqlite() const { return sqlite_; }
  // The PostgreSQL store's address once start_postgres succeeded, else "".
  const std::string& postgres() const { return pg_address_; }
  // The cluster's folder (its socket, and data/ with postmaster.pid), else "".
  const std::string& cluster_folder() const { return cluster_folder_; }

  // The cluster started again in place, with what ALTER SYSTEM changed in it (every
  // session cut); false when it would not come back.
  bool restart_postgres() const { return !record_.empty() && cluster("restart"); }

  // Starts the cluster and creates `database` in it; false where PostgreSQL 15 is not
  // installed or the cluster would not start.
  bool start_postgres(const std::string& database) {
    if (!std::filesystem::exists("/usr/lib/postgresql/15/bin/initdb")) return false;
    record_ = folder_ + "/pg.record";
    if (!cluster("start")) {
      record_.clear();
      return false;
    }
    std::ifstream record(record_);
    std::string dir;
    std::getline(record, dir);
    PGconn* c = PQconnectdb(("host=" + dir + " dbname=postgres user=ordav").c_str());
    const std::string create = "CREATE DATABASE " + database;
    PQclear(PQexec(c, create.c_str()));
    PQfinish(c);
    pg_address_ = "host=" + dir + " dbname=" + database + " user=ordav";
    cluster_folder_ = dir;
    return true;
  }

 private:
  bool cluster(const char* action) const {
    const std::string command =
        std::string("sh " ORDAV_SOURCE_DIR "/tests/security/pg_cluster.sh ") + action + " " +
        record_;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before any benchmark starts, after all have ended
    return std::system(command.c_str()) == 0;
  }

  std::string folder_, sqlite_, record_, pg_address_, cluster_folder_;
};

}  // namespace bench
