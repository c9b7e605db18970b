# Fuzz targets of the JNI library's portable pieces (included by host/CMakeLists.txt).
set(WIN32_JNI ${CPP}/win32)
lumivale_fuzz(fuzz_interface_list
  SOURCES ${WIN32_JNI}/fuzz/InterfaceListFuzz.cpp ${WIN32_JNI}/InterfaceList.cpp
  INCLUDES ${WIN32_JNI}
  CORPUS ${WIN32_JNI}/fuzz/corpus-interfaces)
