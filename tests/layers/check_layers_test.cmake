# The layer check on a small tree with one offending include of each kind: it must fail and name
# each of them, and nothing else.
#   cmake -DCHECK=<check_layers.cmake> -DFIXTURE=<tree> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with offending includes:\n${output}")
endif()
set(expected
    "engine/src/run.cpp: includes \"ui/form1.h\" of ui, which engine may not use"
    "imaging/src/image.cpp: includes \"../../qiro/graph.h\", reaching out of its folder"
    "qiro/inpaint/src/model.cpp: includes \"qiro/graph.h\" of qiro, which inpaint may not use"
    "runtime/provision.cpp: includes <QFile>, but runtime uses no Qt"
    "runtime/provision.cpp: includes \"engine/folders.h\" of engine, which runtime may not use"
    "5 include(s) across the layers in 4 files")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "expected \"${line}\" in:\n${output}")
  endif()
endforeach()
