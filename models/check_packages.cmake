# Run by the build before converting models: the published weights must have been installed.
if(NOT EXISTS "${PACKAGES}/@websr/websr/package.json")
  message(FATAL_ERROR "The model weights are not installed (${PACKAGES} is missing or incomplete): run scripts/setup.sh")
endif()
foreach(file IN LISTS NET_FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The weight file ${file} is missing: run scripts/setup.sh (scripts/fetch_weights.sh)")
  endif()
endforeach()
