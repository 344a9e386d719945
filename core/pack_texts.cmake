# Packs one set of the core's texts (one JSON file per language) into a C++ source at build time:
#   cmake -DKIND=<dictionaries|encouragement> -DFOLDER=<texts folder> -DLANGUAGES=<zh-CN,en-US,...>
#         -DOUTPUT=<.cpp> -P pack_texts.cmake
# dictionaries:  each file is one flat JSON object of texts; its text is packed as it is and
#                returned by builtin_dictionary_json.
# encouragement: each file maps the four progress bands to their lines; the lines become the
#                ENCOURAGEMENT_LINES table; every band holds as many lines as the first one read, and
#                the compiler holds that count to the table's.
# A file that is missing or malformed stops the build with its name and the reason.
cmake_minimum_required(VERSION 3.25)

foreach(setting KIND FOLDER LANGUAGES OUTPUT)
  if(NOT DEFINED ${setting})
    message(FATAL_ERROR "pack_texts: -D${setting}=... is missing")
  endif()
endforeach()
string(REPLACE "," ";" LANGUAGES "${LANGUAGES}")

# The bands of an encouragement file, lowest progress first (the table's band order).
set(ENCOURAGEMENT_BANDS under_25_percent under_50_percent under_75_percent 75_percent_and_more)
# Closes every packed text; no text may hold it.
set(DELIMITER "zavo_text")

function(fail file reason)
  message(FATAL_ERROR "pack_texts: ${file}: ${reason}")
endfunction()

# "zh-CN" -> "ZhCn", the enumerator of `Language`.
function(language_enumerator code out)
  string(REPLACE "-" ";" parts "${code}")
  set(name "")
  foreach(part IN LISTS parts)
    string(TOLOWER "${part}" part)
    string(SUBSTRING "${part}" 0 1 first)
    string(SUBSTRING "${part}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The text as a raw C++ string literal.
function(raw_literal file text out)
  string(FIND "${text}" ")${DELIMITER}\"" at)
  if(NOT at EQUAL -1)
    fail("${file}" "a text holds \")${DELIMITER}\"\", which the packed source cannot hold")
  endif()
  set(${out} "R\"${DELIMITER}(${text})${DELIMITER}\"" PARENT_SCOPE)
endfunction()

function(read_json file out)
  if(NOT EXISTS "${file}")
    fail("${file}" "missing")
  endif()
  file(READ "${file}" text)
  string(JSON type ERROR_VARIABLE error TYPE "${text}")
  if(error)
    fail("${file}" "not JSON: ${error}")
  endif()
  if(NOT type STREQUAL "OBJECT")
    fail("${file}" "expected a JSON object, found ${type}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Fails unless member `key` of `json` (a JSON object) has JSON type `want`.
function(expect_member_type file json key want)
  string(JSON type ERROR_VARIABLE error TYPE "${json}" "${key}")
  if(error)
    fail("${file}" "\"${key}\" is missing")
  endif()
  if(NOT type STREQUAL want)
    fail("${file}" "\"${key}\" must be ${want}, not ${type}")
  endif()
endfunction()

get_filename_component(source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(RELATIVE_PATH folder_name "${source_root}" "${FOLDER}")
set(source "// Generated at build time by core/pack_texts.cmake from ${folder_name}/. Do not edit.\n")

if(KIND STREQUAL "dictionaries")
  string(APPEND source "#include \"core/app/localization.hpp\"\n\nnamespace zavo {\n\n"
         "std::string_view builtin_dictionary_json(Language language) {\n  switch (language) {\n")
  foreach(code IN LISTS LANGUAGES)
    set(file "${FOLDER}/${code}.json")
    read_json("${file}" text)
    string(JSON count LENGTH "${text}")
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON key MEMBER "${text}" ${i})
        expect_member_type("${file}" "${text}" "${key}" STRING)
      endforeach()
    endif()
    language_enumerator("${code}" enumerator)
    raw_literal("${file}" "${text}" literal)
    string(APPEND source "    case Language::${enumerator}:  // ${code}\n      return ${literal};\n")
  endforeach()
  string(APPEND source "  }\n  return {};\n}\n\n}  // namespace zavo\n")

elseif(KIND STREQUAL "encouragement")
  list(LENGTH ENCOURAGEMENT_BANDS band_count)
  string(APPEND source "#include \"core/reminders/encouragement.hpp\"\n\nnamespace zavo {\n\n"
         "const EncouragementTable ENCOURAGEMENT_LINES = {{\n")
  set(lines_per_band "")
  foreach(code IN LISTS LANGUAGES)
    set(file "${FOLDER}/${code}.json")
    read_json("${file}" text)
    string(JSON members LENGTH "${text}")
    if(NOT members EQUAL band_count)
      fail("${file}" "expected the ${band_count} bands ${ENCOURAGEMENT_BANDS}, found ${members} members")
    endif()
    string(APPEND source "    // ${code}\n    {{\n")
    foreach(band IN LISTS ENCOURAGEMENT_BANDS)
      expect_member_type("${file}" "${text}" "${band}" ARRAY)
      string(JSON lines LENGTH "${text}" "${band}")
      if(lines_per_band STREQUAL "")
        set(lines_per_band ${lines})
      elseif(NOT lines EQUAL lines_per_band)
        fail("${file}" "\"${band}\" holds ${lines} lines, every band ${lines_per_band}")
      endif()
      string(APPEND source "        {{\n")
      if(lines GREATER 0)
        math(EXPR last "${lines} - 1")
        foreach(i RANGE ${last})
          string(JSON type TYPE "${text}" "${band}" ${i})
          if(NOT type STREQUAL "STRING")
            fail("${file}" "line ${i} of \"${band}\" must be STRING, not ${type}")
          endif()
          string(JSON line GET "${text}" "${band}" ${i})
          raw_literal("${file}" "${line}" literal)
          string(APPEND source "            ${literal},\n")
        endforeach()
      endif()
      string(APPEND source "        }},\n")
    endforeach()
    string(APPEND source "    }},\n")
  endforeach()
  list(LENGTH LANGUAGES language_count)
  string(APPEND source "}};\n\n"
         "static_assert(${language_count} == kLanguageCount);\n"
         "static_assert(${lines_per_band} == kEncouragementLinesPerBand, "
         "\"the texts hold ${lines_per_band} lines per band\");\n\n"
         "}  // namespace zavo\n")

else()
  message(FATAL_ERROR "pack_texts: unknown KIND \"${KIND}\"")
endif()

# Written beside and renamed into place, so a build never sees half a source.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(WRITE "${OUTPUT}.tmp" "${source}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
