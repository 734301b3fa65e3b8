// What the other features use of the history feature: they import it from here, or read its store, and reach nothing else inside it.
export { historyService } from './api/historyService';
export { DirectionIcon } from './components/DirectionIcon';
