# Writes the schema texts the library holds into one C++ source, at build
# time, so that no parse ever reads a schema from a file or a network.
# Called as: cmake -DSCHEMA_DIR=... -DOUT=... -P EmbedSchemas.cmake
#
# Each file is checked against the digest of the published text it must be;
# the notices in the files travel with them. Slots 8 and 11 hold the XSD
# forms that Debian's trang makes of the OASIS RELAX NG schemas (OASIS
# publishes no XSD); the digital-signature one points its xmldsig import at
# the W3C schema that slot 3 holds instead of at trang's stand-in ds1.xsd.

set(slots
  "XMLSchema.dtd|2032ead9fd47a61b22fe56aa02be1840bd9bb9015b0c0d3f1e8aac75dd91c3b9"
  "datatypes.dtd|6946432ca7af2e9584f91b48564111fd2c73c8debbbcd9a0e3f5ddd382eeb51c"
  "xml.xsd|61960fb3131e38022caad5360e2f33a3382578ab3c80cd58bd74320ede61b20c"
  "xmldsig-core-schema.xsd|35cf8197da812c85e40d57891b35c94187569ed474a2dac813ce5090dafcd35c"
  "ts_102231v030102_xsd.xsd|f2094996516350588602a613c9b648604662302dac2a9e084d6804f3e0d76762"
  "XAdES.xsd|457745286eaa292ae1aaa6e976e0f30eeceb0a37cc2301151576175e0ae1986c"
  "ts_102231v030102_additionaltypes_xsd.xsd|93acb53417585d66f27ee7d9eb0bd346a486067c69d24ba74fa3e91bc3fd10b0"
  "ts_102918v010201.xsd|3c4a5e7174ce85c6bc21d1088e4c4dcb84ce5fc8e9f12849815d3475d370e3ff"
  "derived-not-published/ds.xsd|043911ec2c0b39809679d564312a75ecd9b07b57553aeaeee232c00a3fec353d"
  "ts_119612v020201_201601xsd.xsd|59f814723674bcbbd2c01e2d2ed2e792ed8f01602efaa4f2cbd28e2c788a0e23"
  "XAdESv141.xsd|0baa4d566f3fd822c64672889dd31f15c64b99060667d0849a1c64d76aeaebbd"
  "derived-not-published/OpenDocument_manifest.xsd|6fe6dd83880f5f096ab21bae3e1311e4ab82b84a53b05d238d169a7440f3be45"
  "ts_119612v020101_additionaltypes_xsd.xsd|375e3c0994767e1486061672e356b0ccea050125a05b9106bfddb4e335ba6b0e"
  "ts_119612v020101_sie_xsd.xsd|c83587b50d4fb25f2b8dd8e55fee1b4aca7a36714aa8b79d74a723e9d5b4d2e2")

set(body "// Generated from ${SCHEMA_DIR} by EmbedSchemas.cmake; do not edit.\n")
string(APPEND body "#include \"EmbeddedSchemas.h\"\n\nnamespace {\n\n")
set(table "")
set(n 0)
foreach(slot IN LISTS slots)
  string(REPLACE "|" ";" parts "${slot}")
  list(GET parts 0 file)
  list(GET parts 1 digest)
  set(path ${SCHEMA_DIR}/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "schema text ${path} is missing")
  endif()
  file(SHA256 ${path} actual)
  if(NOT actual STREQUAL digest)
    message(FATAL_ERROR "${path} is not the text the library holds (sha256 ${actual})")
  endif()
  # Read as bytes: a text read would drop the carriage returns of the ETSI files.
  file(READ ${path} hex HEX)
  if(file STREQUAL "derived-not-published/ds.xsd")
    file(READ ${path} text)
    string(REPLACE "schemaLocation=\"ds1.xsd\"" "schemaLocation=\"xmldsig-core-schema.xsd\"" edited "${text}")
    if(edited STREQUAL text)
      message(FATAL_ERROR "${path}: the xmldsig import to redirect is not there")
    endif()
    string(HEX "${edited}" hex)
  endif()
  string(LENGTH "${hex}" length)
  math(EXPR length "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # Lines of 32 bytes keep the generated file readable by tools.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
  string(APPEND body "// ${file}\nconst unsigned char s_text${n}[] = {\n${hex}0x00};\n\n")
  string(APPEND table "    {reinterpret_cast<const char*>(s_text${n}), ${length}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst SchemaText* EmbeddedSchemaText(size_t nSlot) {\n")
string(APPEND body "  static const SchemaText s_texts[kSchemaTextCount] = {\n${table}  };\n")
string(APPEND body "  return nSlot < kSchemaTextCount ? &s_texts[nSlot] : nullptr;\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
