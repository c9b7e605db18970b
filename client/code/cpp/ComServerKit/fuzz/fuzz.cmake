# Fuzz target of the COM server kit's registry-script parser (included by host/CMakeLists.txt).
set(COMKIT ${CPP}/ComServerKit)
lumivale_fuzz(fuzz_registry_script
  SOURCES ${COMKIT}/fuzz/RegistryScriptFuzz.cpp ${COMKIT}/RegistryScript.cpp
  INCLUDES ${COMKIT}
  CORPUS ${COMKIT}/fuzz/corpus-registry)
