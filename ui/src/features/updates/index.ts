// What the other features use of the updates feature: they import it from here, or read its store, and reach nothing else inside it.
export { UpdaterSection } from './screens/UpdaterSection';
