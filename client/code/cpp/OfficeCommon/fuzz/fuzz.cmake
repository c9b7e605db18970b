# Fuzz target of the read-only compound-file reader (included by host/CMakeLists.txt).
set(OFFICE_COMMON ${CPP}/OfficeCommon)
lumivale_fuzz(fuzz_docfile
  SOURCES ${OFFICE_COMMON}/fuzz/docfile_fuzz.cpp ${OFFICE_COMMON}/fuzz/docfile_host_codepage.cpp
          ${OFFICE_COMMON}/docfile.cpp ${OFFICE_COMMON}/docfile_props.cpp ${CPP}/Common/Exceptions.cpp
  INCLUDES ${OFFICE_COMMON} ${CPP}/Common
  CORPUS ${OFFICE_COMMON}/test/corpus)
