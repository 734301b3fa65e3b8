# Included by CTest after the discovered tests are defined. Tests that judge
# audio in real time (its rate, its content, who hears whom) share one lock,
# so that a loaded machine running the rest of the suite in parallel cannot
# starve two of them at once. Tests of signalling only wait on events with
# generous bounds and run beside everything else.
set(realtime_suites
  "^(UdpAndTcp/)?(StreamPairTest|Codecs/CodecToneTest|NullClockTest|CallHostTest|ConferenceHostTest|BaresipAudio|BaresipSrtp|BaresipIce|BaresipIceHostOnly|Modes/SrtpModeTable|SrtpPairTest|RecordingCallTest)\\.")
foreach(test IN LISTS core_tests_TESTS)
  if(test MATCHES "${realtime_suites}")
    # Taking turns, they make the suite's longest chain: started first, ahead
    # of the browser suites, it ends with the rest.
    set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK realtime COST 2000)
  endif()
endforeach()
