// What the other features use of the calls feature: they import it from here, or read its store, and reach nothing else inside it.
export { autoAnswer } from './api/autoAnswer';
export { mediaService } from './api/mediaService';
export { register, unregister } from './api/sipCommands';
export { sipService } from './api/sipService';
export { pickUpCall, placeCall } from './flows/placeCall';
