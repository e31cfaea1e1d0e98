# The layers of the tree, and a check that no library includes a header of a layer it may not use.
#   cmake -DROOT=<tree> -P check_layers.cmake
# Scans every .h and .cpp under each layer's folder (a file belongs to the layer with the longest
# matching folder) for #include lines naming a project header ("<prefix>..." of a layer) and for Qt
# headers in the layers that must not use Qt. Prints each offending include and fails when there is
# one. Tests, benchmarks and generated files are not layers: they may include what they test.
cmake_minimum_required(VERSION 3.25)

# layer      folder           headers as      may include (besides its own)                  Qt
set(table [=[
fileio       fileio           fileio/         -                                              no
imaging      imaging          imaging/        fileio                                         no
runtime      runtime          runtime/        fileio                                         no
i18n         i18n             i18n/           fileio                                         yes
manifest     -                models/         -                                              no
inpaint      qiro/inpaint     qiro/inpaint/   imaging                                        no
qiro         qiro             qiro/           imaging,inpaint,fileio                         no
modelc       tools/modelc     -               qiro,imaging,fileio                            no
spack        tools/spack      -               runtime,fileio                                 no
engine       engine           engine/         imaging,runtime,fileio,manifest                yes
batch        batch            batch/          engine,imaging,runtime,fileio,manifest         yes
workflows    workflows        workflows/      engine,imaging,runtime,i18n,manifest           yes
ui           ui               ui/             workflows,engine,imaging,runtime,i18n,manifest yes
captions     tools/captions   -               ui,i18n                                        yes
]=])

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P check_layers.cmake")
endif()

set(layers "")
string(REPLACE "\n" ";" rows "${table}")
foreach(row IN LISTS rows)
  if(row STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 ${layer}_folder)
  list(GET fields 2 ${layer}_prefix)
  list(GET fields 3 uses)
  list(GET fields 4 ${layer}_qt)
  string(REPLACE "," ";" ${layer}_uses "${uses}")
  list(APPEND layers ${layer})
endforeach()

# The layer whose header prefix starts `header` (the longest), or "" for a private header.
function(layer_of_header header out)
  set(best "")
  set(best_length 0)
  foreach(layer IN LISTS layers)
    set(prefix "${${layer}_prefix}")
    string(LENGTH "${prefix}" length)
    if(NOT prefix STREQUAL "-" AND length GREATER best_length)
      string(FIND "${header}" "${prefix}" at)
      if(at EQUAL 0)
        set(best ${layer})
        set(best_length ${length})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Every source file, with the layer of the longest folder holding it.
set(files "")
foreach(layer IN LISTS layers)
  if(${layer}_folder STREQUAL "-")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${${layer}_folder}/*.h" "${ROOT}/${${layer}_folder}/*.cpp")
  foreach(file IN LISTS found)
    string(LENGTH "${${layer}_folder}" length)
    if(NOT DEFINED owner_length_${file} OR length GREATER owner_length_${file})
      set(owner_${file} ${layer})
      set(owner_length_${file} ${length})
    endif()
    list(APPEND files "${file}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

set(violations 0)
foreach(file IN LISTS files)
  set(layer ${owner_${file}})
  file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
    if(header MATCHES "(^|/)\\.\\.(/|$)")
      message("${file}: includes \"${header}\", reaching out of its folder")
      math(EXPR violations "${violations} + 1")
      continue()
    endif()
    if(${layer}_qt STREQUAL "no" AND line MATCHES "<Qt?[A-Z][A-Za-z]*(/[A-Za-z]*)?>")
      message("${file}: includes <${header}>, but ${layer} uses no Qt")
      math(EXPR violations "${violations} + 1")
      continue()
    endif()
    layer_of_header("${header}" used)
    if(used STREQUAL "" OR used STREQUAL layer OR used IN_LIST ${layer}_uses)
      continue()
    endif()
    message("${file}: includes \"${header}\" of ${used}, which ${layer} may not use")
    math(EXPR violations "${violations} + 1")
  endforeach()
endforeach()

list(LENGTH files count)
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) across the layers in ${count} files")
endif()
message(STATUS "${count} files keep to their layers")
