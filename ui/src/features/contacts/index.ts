// What the other features use of the contacts feature: they import it from here, or read its store, and reach nothing else inside it.
export { blfService } from './api/blfService';
export { contactsService } from './api/contactsService';
