export { ContactsScreen as ContactsView } from './ContactsScreen';
