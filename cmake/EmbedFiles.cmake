# Writes a C++ source holding the bytes of each file in FILES ("|"-separated, in the
# order given) as a table of (file name, contents), read through the header HEADER:
#   cmake -DOUTPUT=out.cpp -DFILES="a.sql|b.sql" -DHEADER=security/pg_files.h
#         -DNAMESPACE=sec::pg_files -P EmbedFiles.cmake
# The build runs it again whenever one of the files changes.
string(REPLACE "|" ";" files "${FILES}")
set(body "// Made by cmake/EmbedFiles.cmake from the files it names; not to be edited.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(file IN LISTS files)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name "${file}" NAME)
  string(APPEND body "const unsigned char kBytes${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(kBytes${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\nconst File kFiles[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const File> files() { return kFiles; }\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
