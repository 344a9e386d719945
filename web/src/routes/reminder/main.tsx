import { mount } from '../../app/mount';
import { ReminderPage } from './ReminderPage';

mount(<ReminderPage />);
