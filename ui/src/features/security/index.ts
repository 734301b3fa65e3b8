// What the other features use of the security feature: they import it from here, or read its store, and reach nothing else inside it.
export { SecurityTab } from './screens/SecurityTab';
