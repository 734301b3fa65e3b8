export { HistoryScreen as HistoryView } from './HistoryScreen';
