export { RecordingsScreen as RecordingsView } from './RecordingsScreen';
