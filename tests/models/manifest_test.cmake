# The model manifest reader (cmake/ModelManifest.cmake) on small made-up model folders: a good
# manifest gives the check and archive orders, and each broken one stops with its reason.
#   cmake -DSOURCE_DIR=<repository> -DWORK=<scratch folder> -P manifest_test.cmake
cmake_minimum_required(VERSION 3.25)
set(reader "${SOURCE_DIR}/cmake/ModelManifest.cmake")
file(REMOVE_RECURSE "${WORK}")
set(failures 0)

# A models folder holding recipes/<name>.recipe for each of `recipes` (its model line names
# itself, scale 4, unless `recipe_text` says otherwise), ready-made files for `ready`, and the
# manifest `lines`.
function(make_folder folder)
  cmake_parse_arguments(F "" "RECIPE_TEXT" "RECIPES;READY;LINES" ${ARGN})
  file(MAKE_DIRECTORY "${folder}/recipes")
  foreach(name IN LISTS F_RECIPES)
    if(F_RECIPE_TEXT)
      file(WRITE "${folder}/recipes/${name}.recipe" "${F_RECIPE_TEXT}\n")
    else()
      file(WRITE "${folder}/recipes/${name}.recipe" "# a test model\nmodel ${name} scale=4 halo=8\nnet x/y\n")
    endif()
  endforeach()
  foreach(name IN LISTS F_READY)
    file(WRITE "${folder}/${name}/${name}.param" "qiro-param 1\nmodel scale=1 range=255 kind=inpaint\n")
    file(WRITE "${folder}/${name}/${name}.bin" "")
  endforeach()
  string(REPLACE ";" "\n" text "${F_LINES}")
  file(WRITE "${folder}/manifest.txt" "# name sent folder check source\n\n${text}\n")
endfunction()

function(read_manifest folder result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DNORVALE_MANIFEST=${folder}/manifest.txt -DNORVALE_MODELS_SOURCE_DIR=${folder}
            -P "${reader}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

function(fail message)
  message(SEND_ERROR "${message}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

# A good manifest: positioned models first (param, bin), the engine, then the others' .bin and
# .param files in manifest order; the archive lists the engine, every .bin, every .param.
make_folder("${WORK}/good" RECIPES a b READY c
            LINES "b no mod2 - recipe" "c yes mod2 - files" "a yes mod1 1 recipe")
read_manifest("${WORK}/good" result output)
if(NOT result EQUAL 0)
  fail("good manifest refused: ${output}")
endif()
foreach(expected
    "models: b;c;a"
    "required files: a.param;a.bin;qiro;b.bin;c.bin;b.param;c.param"
    "archive entries: qiro;b.bin;c.bin;a.bin;b.param;c.param;a.param")
  string(FIND "${output}" "${expected}" at)
  if(at LESS 0)
    fail("good manifest: expected \"${expected}\" in: ${output}")
  endif()
endforeach()

# Broken manifests and model folders, each with the words its refusal must contain.
set(case_names malformed twice no_recipe no_files gap same_position unlisted_recipe other_name no_scale)
set(malformed_args RECIPES a LINES "a maybe mod1 - recipe")
set(malformed_expect "malformed line \"a maybe mod1 - recipe\"")
set(twice_args RECIPES a LINES "a no mod1 - recipe" "a no mod2 - recipe")
set(twice_expect "model a is listed twice")
set(no_recipe_args RECIPES a LINES "a no mod1 - recipe" "d no mod1 - recipe")
set(no_recipe_expect "model d has no recipe")
set(no_files_args RECIPES a LINES "a no mod1 - recipe" "e yes mod1 - files")
set(no_files_expect "model e has no files e.param and e.bin")
set(gap_args RECIPES a b LINES "a no mod1 1 recipe" "b no mod1 3 recipe")
set(gap_expect "check positions must run from 1 to 2; 2 is missing")
set(same_position_args RECIPES a b LINES "a no mod1 1 recipe" "b no mod1 1 recipe")
set(same_position_expect "check position 1 is given to a and b")
set(unlisted_recipe_args RECIPES a b LINES "a no mod1 - recipe")
set(unlisted_recipe_expect "b.recipe: the model has no recipe line")
set(other_name_args RECIPES a RECIPE_TEXT "model z scale=4" LINES "a no mod1 - recipe")
set(other_name_expect "a.recipe: the recipe's model line does not name a")
set(no_scale_args RECIPES a RECIPE_TEXT "model a halo=4" LINES "a no mod1 - recipe")
set(no_scale_expect "a.recipe: the model line names no scale")
foreach(case IN LISTS case_names)
  make_folder("${WORK}/${case}" ${${case}_args})
  read_manifest("${WORK}/${case}" result output)
  string(REPLACE "\n" " " flat "${output}")
  string(REGEX REPLACE "  +" " " flat "${flat}")
  string(FIND "${flat}" "${${case}_expect}" at)
  if(result EQUAL 0)
    fail("${case}: accepted")
  elseif(at LESS 0)
    fail("${case}: expected \"${${case}_expect}\" in: ${output}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} manifest case(s) failed")
endif()
