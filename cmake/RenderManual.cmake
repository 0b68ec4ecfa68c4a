# Renders a manual page as plain text for Windows: RENDER is the command
# (groff or mandoc with its options), PAGE the page, OUTPUT the text file,
# written with CR LF line ends and without the backspace sequences of bold
# and underlined text.
execute_process(COMMAND ${RENDER} ${PAGE} OUTPUT_VARIABLE text RESULT_VARIABLE failed
                ENCODING UTF-8)
if(failed)
  message(FATAL_ERROR "cannot render ${PAGE}")
endif()
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
