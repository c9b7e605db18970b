# Fuzz target of the context menu's file-list reader (included by host/CMakeLists.txt).
set(SHELLVERBS_DIR ${LUMIVALE_ROOT}/shellverbs)
lumivale_fuzz(fuzz_dropfiles
  SOURCES ${SHELLVERBS_DIR}/fuzz/DropFilesFuzz.cpp ${SHELLVERBS_DIR}/DropFiles.cpp
  INCLUDES ${SHELLVERBS_DIR}
  CORPUS ${SHELLVERBS_DIR}/fuzz/corpus-dropfiles)
