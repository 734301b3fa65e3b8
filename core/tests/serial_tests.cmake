# Included by CTest after the discovered tests are defined. Tests that run
# audio in real time or wait on timers of real peers share one lock, so that
# a loaded machine running the rest of the suite in parallel cannot starve
# two of them at once.
set(realtime_suites
  "^(UdpAndTcp/)?(StunMappingTest|StreamPairTest|Codecs/CodecToneTest|NullClockTest|CallHostTest|CallWebhookTest|ConferenceHostTest|LibreCallsTest|LibreCallsOverTransport|BaresipAudio|BaresipSrtp|BaresipIce|BaresipIceHostOnly|Modes/SrtpModeTable|SrtpPairTest|RecordingCallTest|PresenceWireTest)\\.")
foreach(test IN LISTS core_tests_TESTS)
  if(test MATCHES "${realtime_suites}")
    set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK realtime)
  endif()
endforeach()
