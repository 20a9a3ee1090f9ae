# Strict warnings for Orvane's own sources only; JUCE's module sources keep their own settings.
set(ORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow=local -Wno-unused-parameter)
if(ORVANE_WERROR)
    list(APPEND ORVANE_WARNING_FLAGS -Werror)
endif()
list(APPEND ORVANE_WARNING_FLAGS ${ORVANE_SANITIZER_FLAGS})

# Sources added to the core library from the folders.
function(orvane_strict_warnings)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY Orvane PROPERTIES COMPILE_OPTIONS "${ORVANE_WARNING_FLAGS}")
endfunction()

# Sources of a target defined in the calling directory.
function(orvane_strict_warnings_for target)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${ORVANE_WARNING_FLAGS}")
endfunction()
