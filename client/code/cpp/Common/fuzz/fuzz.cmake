# Fuzz targets of the common library's portable cores (included by host/CMakeLists.txt).
set(COMMON ${CPP}/Common)
lumivale_fuzz(fuzz_properties_text
  SOURCES ${COMMON}/fuzz/PropertiesTextFuzz.cpp ${COMMON}/PropertiesText.cpp
  INCLUDES ${COMMON}
  CORPUS ${COMMON}/fuzz/corpus-properties)
