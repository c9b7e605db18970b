# Fuzz target of the property-set stream codec (included by host/CMakeLists.txt).
set(PROPSET ${CPP}/PropertySetCodec)
lumivale_fuzz(fuzz_property_set_stream
  SOURCES ${PROPSET}/fuzz/PropertySetStreamFuzz.cpp ${PROPSET}/PropertySetStream.cpp
  INCLUDES ${PROPSET} ${CPP}/Common
  CORPUS ${PROPSET}/fuzz/corpus-propset)
