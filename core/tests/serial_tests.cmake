# Included by CTest after the suites of core_tests are defined. Tests that judge
# audio in real time (its rate, its content, who hears whom) draw on the
# "realtime" pool that scripts/test gives CTest, a few slots for the
# machine's processors, so that a loaded machine running the rest of the
# suite in parallel cannot starve many of them at once. Tests of signalling
# only wait on events with generous bounds and run beside everything else,
# as do the codec tone tests, which tick a bridge of their own.
set(realtime_suites
  "^(UdpAndTcp/)?(StreamPairTest|NullClockTest|CallHostTest|ConferenceHostTest|BaresipAudio|BaresipSrtp|BaresipIce|BaresipIceHostOnly|CodecsAndLoss/BaresipLoss|Modes/SrtpModeTable|SrtpPairTest|RecordingCallTest|PulseSoundPathTest)$")
foreach(test IN LISTS core_tests_TESTS)
  if(test MATCHES "${realtime_suites}")
    # Their turns still make a chain a few times as long as the longest of
    # them: started first, it ends with the rest.
    set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS realtime:1 COST 2000)
  endif()
endforeach()
