# Writes the migrations of packaging/sql into a C++ table of the program.
# cmake -D SQL_DIR=... -D OUT=... -P embed_sql.cmake
file(GLOB files "${SQL_DIR}/[0-9][0-9][0-9]_*.sql")
list(SORT files)
set(body "")
foreach(file ${files})
  file(READ "${file}" text)
  get_filename_component(name "${file}" NAME)
  string(SUBSTRING "${name}" 0 3 number)
  math(EXPR version "${number}")
  string(APPEND body "    {${version}, \"${name}\", R\"tl2sql(${text})tl2sql\"},\n")
endforeach()
file(WRITE "${OUT}.new" "// Made from packaging/sql by embed_sql.cmake.\n#include \"migrations.h\"\n\nnamespace tl2::central {\n\nconst std::vector<Migration>& migrations() {\n  static const std::vector<Migration> all = {\n${body}  };\n  return all;\n}\n\n}  // namespace tl2::central\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
