// What the other features use of the calls feature: they import it from here, or read its store, and reach nothing else inside it.
export { autoAnswer } from './api/autoAnswer';
export { mediaService } from './api/mediaService';
export { clearTraceBuffer, forceReregister, getStreamStats, getTraceBuffer, listenTrace, register, unregister } from './api/sipCommands';
export { pickUpCall, placeCall } from './flows/placeCall';
