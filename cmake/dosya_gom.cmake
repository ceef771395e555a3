# Writes a C++ source that holds the bytes of a file, so that the program
# serves exactly the file as it stood at build time.
#   cmake -DGIRDI=<file> -DCIKTI=<source> -DAD=<C++ name> -DAD_ALANI=<namespace> -P dosya_gom.cmake
# Defines `<AD_ALANI>::<AD>` (std::string_view of the bytes) and
# `<AD_ALANI>::<AD>Etiketi` (a strong ETag: "sha256-" and the first 32 hex
# digits of the file's SHA-256, quoted).
file(READ "${GIRDI}" onaltilik HEX)
file(SHA256 "${GIRDI}" ozet)
string(SUBSTRING "${ozet}" 0 32 ozet)
string(LENGTH "${onaltilik}" uzunluk)
math(EXPR bayt "${uzunluk} / 2")
# Two hex digits per byte become one array element; a trailing zero byte
# lets an empty file compile too.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," dizi "${onaltilik}")
# Sixteen to a line (CMake's expressions have no {n}).
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 satir)
string(REGEX REPLACE "(${satir})" "\\1\n" dizi "${dizi}")
set(metin "// Generated from ${GIRDI} at build time; do not edit.\n")
string(APPEND metin "#include <string_view>\n\nnamespace ${AD_ALANI} {\nnamespace {\n")
string(APPEND metin "constexpr char kBaytlar[] = {\n${dizi}'\\0'};\n}  // namespace\n")
string(APPEND metin "extern const std::string_view ${AD}(kBaytlar, ${bayt});\n")
string(APPEND metin "extern const std::string_view ${AD}Etiketi = \"\\\"sha256-${ozet}\\\"\";\n")
string(APPEND metin "}  // namespace ${AD_ALANI}\n")
# Written only when it changed, so an unchanged file rebuilds nothing.
file(WRITE "${CIKTI}.yeni" "${metin}")
file(COPY_FILE "${CIKTI}.yeni" "${CIKTI}" ONLY_IF_DIFFERENT)
file(REMOVE "${CIKTI}.yeni")
