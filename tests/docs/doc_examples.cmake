# The examples the documents show, run as they are written. Each row: the
# document, whether it shows the shell line itself (">"), the line (run by sh
# in a scratch folder with semhost on PATH), the exit status, and a text the
# output must hold: one the document shows word for word, or after "~" a
# pattern for a rule the document states in words. A list holds no ";": the
# texts say <semicolon>.
#   cmake -DSEMHOST_DIR=<build folder> -DSOURCE_DIR=<source tree> -DWORK=<scratch folder> [-DHAVE_PANEL=ON]
#         -P doc_examples.cmake
cmake_policy(VERSION 3.25)

string(REPEAT "9" 100 long_value)
string(REPEAT "9" 77 cut_value)  # and "...": 80 characters
string(REPEAT "a" 120 long_name)
set(examples
  # document      shown  line
  #   status  text
  "docs/semhost.md" ">" "semhost run Corvane.sem --set \"Voltage for A4 (440hz)=4\" -o out.csv"
    0 "~written to +out.csv"
  "docs/semhost.md" ">" "semhost run Corvane.sem -i pitch.wav -o hertz.wav --set \"Voltage for A4 (440hz)=6@1.5\""
    0 "~written to +hertz.wav"
  "docs/semhost.md" ">" "semhost run Corvane.sem -o hertz.wav --format pcm16"
    0 "semhost: hertz.wav: clipped 88200 of 88200 samples of 'Hertz' (peak 88, full scale 1.0)<semicolon> --format float keeps every value"
  "docs/semhost.md" ">" "semhost run Corvane.sem -o /dev/null"
    0 "~written to +/dev/null"
  "docs/semhost.md" "" "mkfifo out.fifo && { cat out.fifo > from-fifo.csv & } && semhost run Corvane.sem -o out.fifo && wait && head -n 1 from-fifo.csv"
    0 "~written to +out.fifo.*time,input,Hertz"
  "docs/semhost.md" "" "mkfifo midi.fifo && semhost play Ostinel.sem -o midi.fifo"
    1 "~cannot write 'midi.fifo': .* pipe"
  "docs/semhost.md" "" "semhost play Ostinel.sem -o /dev/null"
    0 "~MIDI Out: 26 messages"
  "docs/semhost.md" ">" "semhost run Corvane.sem --plot run.svg"
    0 "~plot +run.svg"
  "docs/semhost.md" ">" "semhost play Ostinel.sem -g gestures.txt --set \"Sticky keys=1\" --set Octave=4"
    0 "002A3490  Note On        ch  1   52 (E3)  vel  42"
  "docs/semhost.md" ">" "semhost play Ostinel.sem -m song.mid --set Mode=2 --set Transpose=-12 -o out.mid"
    0 "~Note On"
  "docs/semhost.md" ">" "semhost play Ostinel.sem --audio demo.wav"
    0 "~audio written to demo.wav"
  "docs/semhost.md" ">" "semhost run Corvane.sem --tone sweep.wav"
    0 "~tone +sweep.wav .following 'Hertz'."
  "docs/semhost.md" ">" "semhost play Ostinel.sem -m song.mid --set Mode=2 --set Octave=5 --set Transpose=-12 --audio song.wav"
    0 "~audio written to song.wav"
  "docs/semhost.md" ">" "semhost run Corvane.sem -i pitch.wav --set \"Voltage for A4 (440hz)=4\" --tone heard.wav"
    0 "~tone +heard.wav"
  "docs/semhost.md" "" "semhost run Corvane.sem --tone tone.mid"
    1 "--tone writes a WAV file<semicolon> name it .wav"
  "docs/listening.md" ">" "semhost play Ostinel.sem --audio demo.wav"
    0 "~audio written to demo.wav"
  "docs/listening.md" ">" "semhost play Ostinel.sem -m song.mid --set Mode=2 --set Octave=5 --set Transpose=-12 --audio song.wav"
    0 "~audio written to song.wav"
  "docs/listening.md" ">" "semhost run Corvane.sem --tone sweep.wav"
    0 "~tone +sweep.wav .following 'Hertz'."
  "docs/listening.md" ">" "semhost run Corvane.sem -i pitch.wav --set \"Voltage for A4 (440hz)=4@1.5\" --tone heard.wav"
    0 "~tone +heard.wav"
  "docs/semhost.md" "" "semhost play Ostinel.sem --set mode=2"
    1 "no pin named 'mode'<semicolon> did you mean 'Mode'?"
  "docs/semhost.md" "" "semhost run Corvane.sem -i at48k.csv"
    0 "runs at 48000 Hz, from its time column"
  "docs/semhost.md" "" "semhost play Ostinel.sem -g song.mid"
    1 "is a Standard MIDI File, not a gesture script — use -m"
  "docs/semhost.md" "" "printf '\\377\\376#\\000' > utf16.txt && semhost play Ostinel.sem -g utf16.txt"
    1 "is UTF-16 text<semicolon> save it as UTF-8"
  "docs/semhost.md" "" "semhost play Ostinel.sem -g /dev/zero"
    1 "~too large|1 MiB|not a"
  "docs/semhost.md" "" "semhost play Ostinel.sem --set Octave=${long_value}"
    1 "~'${cut_value}\\.\\.\\.'"
  "docs/semhost.md" "" "semhost info ${long_name}.sem"
    1 "~'${long_name}\\.sem'"
  "docs/semhost.md" "" "semhost inof Corvane.sem"
    2 "unknown command 'inof'<semicolon> did you mean info?"
  "docs/semhost.md" "" "semhost run Corvane.sem --inptu pitch.wav"
    2 "unknown option '--inptu'<semicolon> did you mean --input?"
  # The panel's routes, each sent to a panel started for it (PORT is the one it printed).
  "docs/semhost.md" ">" "curl http://127.0.0.1:PORT/api/pins"
    0 "~\"keyboard\":"
  "docs/semhost.md" ">" "curl -X POST 'http://127.0.0.1:PORT/api/pin?index=10&value=2'"
    0 "~^{}"
  "docs/semhost.md" ">" "curl -X POST 'http://127.0.0.1:PORT/api/mouse?type=down&x=5&y=40&flags=0'"
    0 "~{\"capture\":(true|false)}"
  "docs/semhost.md" ">" "curl -X POST 'http://127.0.0.1:PORT/api/midi?word=0x00403C90'"
    0 "~^{}"
  "docs/semhost.md" ">" "curl http://127.0.0.1:PORT/api/voice"
    0 "~\"bend_semitones\":2,\"vibrato_hz\":5.5,\"vibrato_cents\":50"
  "docs/semhost.md" ">" "timeout 2 curl -N http://127.0.0.1:PORT/events"
    124 "~data: {\"capture\":false,\"hints\":.*,\"midi\":.{\"d\":\"Controller"
  "packaging/README.txt.in" ">" "semhost info Corvane.sem"
    0 "~Corvane"
  "packaging/README.txt.in" ">" "semhost run Corvane.sem"
    0 "~sleep requests"
  "packaging/README.txt.in" ">" "semhost run Corvane.sem -i pitch.wav -o hertz.wav"
    0 "~written to +hertz.wav"
  "packaging/README.txt.in" ">" "semhost play Ostinel.sem"
    0 "~MIDI Out: 26 messages")

# The scratch folder: the modules, and the files the examples read, made by
# semhost itself (a pitch ramp as WAV, a MIDI file, a CSV with a time column)
# or taken from the document (the gesture script it shows).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(module Corvane.sem Ostinel.sem)
  file(COPY ${SEMHOST_DIR}/${module} DESTINATION ${WORK})
endforeach()
set(ramp "time,input\n")
foreach(i RANGE 0 99)
  math(EXPR volts_tenths "400 + ${i} * 2")
  string(APPEND ramp "${i},0.${volts_tenths}\n")
endforeach()
file(WRITE ${WORK}/ramp.csv "${ramp}")
file(READ ${SOURCE_DIR}/docs/semhost.md manual)
string(REGEX MATCH "\n    # time  action\n(    [^\n]+\n)+" script "${manual}")
string(REGEX REPLACE "\n    " "\n" script "${script}")
string(STRIP "${script}" script)
file(WRITE ${WORK}/gestures.txt "${script}\n")
# A route's example runs beside a panel of its own: sh panel.sh with the line
# in EXAMPLE, PORT replaced by the port the panel printed.
file(WRITE ${WORK}/panel.sh [=[
# The last example's panel.out goes first: the job below empties it only once
# it runs, and until then its old address would be read.
rm -f panel.out
semhost panel Ostinel.sem > panel.out 2>&1 &
panel=$!
i=0
while [ $i -lt 600 ] && ! grep -qs '127.0.0.1:' panel.out; do
  sleep 0.1
  i=$((i + 1))
done
PORT=$(sed -n 's|.*127[.]0[.]0[.]1:\([0-9]*\)/.*|\1|p' panel.out)
if [ -z "$PORT" ]; then
  # A background job of sh starts with Ctrl-C ignored until the panel
  # handles it: end it for sure.
  kill -KILL $panel
  echo "the panel printed no address within 60 s:"; cat panel.out
  exit 1
fi
eval "$(printf '%s' "$EXAMPLE" | sed "s/PORT/$PORT/g")"
status=$?
kill -INT $panel
wait $panel
exit $status
]=])
set(ENV{PATH} "${SEMHOST_DIR}:$ENV{PATH}")
foreach(setup "semhost run Corvane.sem -i ramp.csv -r 44100 -o pitch.wav --with-input"
              "semhost play Ostinel.sem -o song.mid" "semhost run Corvane.sem -r 48000 --seconds 0.01 -o at48k.csv")
  execute_process(COMMAND sh -c "${setup}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "setting up: ${setup}: exit ${rc}: ${err}")
  endif()
endforeach()

set(failures "")
while(examples)
  list(POP_FRONT examples document shown line status text)
  string(REPLACE "<semicolon>" ";" text "${text}")
  file(READ ${SOURCE_DIR}/${document} doc)
  if(line MATCHES "PORT" AND NOT HAVE_PANEL)
    continue()
  endif()
  string(REGEX REPLACE "^timeout [0-9]+ " "" shown_line "${line}")  # a stream the test must end
  string(FIND "${doc}" "${shown_line}" line_in_doc)
  if(shown AND line_in_doc EQUAL -1)
    string(APPEND failures "\n${document} no longer shows: ${line}")
    continue()
  endif()
  if(line MATCHES "PORT")
    set(ENV{EXAMPLE} "${line}")
    set(line "sh panel.sh")
  endif()
  execute_process(COMMAND sh -c "${line}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 120)
  set(said "${out}${err}")
  if(text MATCHES "^~")
    string(SUBSTRING "${text}" 1 -1 pattern)
    set(held FALSE)
    if(said MATCHES "${pattern}")
      set(held TRUE)
    endif()
  else()
    # The document may break the text over lines.
    string(REGEX REPLACE "[ \n]+" " " flat_doc "${doc}")
    string(REGEX REPLACE "[ \n]+" " " flat_text "${text}")
    string(FIND "${flat_doc}" "${flat_text}" in_doc)
    string(FIND "${said}" "${text}" in_output)
    if(in_doc EQUAL -1)
      string(APPEND failures "\n${document} does not show: ${text}")
    endif()
    set(held FALSE)
    if(in_output GREATER -1)
      set(held TRUE)
    endif()
  endif()
  if(NOT rc STREQUAL status OR NOT held)
    string(APPEND failures "\n${line}\n  exit ${rc} (expected ${status}), expected '${text}' in:\n${said}")
  else()
    message(STATUS "ok: ${line}")
  endif()
endwhile()
if(failures)
  message(FATAL_ERROR "examples that do not do what the documents show:${failures}")
endif()
