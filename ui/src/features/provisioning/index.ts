// What the other features use of the provisioning feature: they import it from here, or read its store, and reach nothing else inside it.
export { ManagedBanner } from './components/ManagedBanner';
