# The shipped models: reads models/manifest.txt (ModelManifest.cmake says what it sets) and makes
# the interface library norvale_model_manifest, whose generated header "models/manifest.h" holds
# the same facts as C++ tables.
set(NORVALE_MANIFEST "${CMAKE_SOURCE_DIR}/models/manifest.txt")
set(NORVALE_MODELS_SOURCE_DIR "${CMAKE_SOURCE_DIR}/models")
include(${CMAKE_CURRENT_LIST_DIR}/ModelManifest.cmake)
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NORVALE_MANIFEST_INPUTS})
configure_file("${CMAKE_CURRENT_LIST_DIR}/model_manifest.h.in"
               "${CMAKE_BINARY_DIR}/generated/include/models/manifest.h" @ONLY)
add_library(norvale_model_manifest INTERFACE)
target_include_directories(norvale_model_manifest INTERFACE "${CMAKE_BINARY_DIR}/generated/include")
