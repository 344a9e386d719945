// Entry of the reminder window: mounts the reminder page.
import '../../../styles/globals.css';
import { mount } from '../../mount';
import { RootLayout } from '../../shell/RootLayout';
import { ReminderPage } from './ReminderPage';

mount(
  <RootLayout>
    <ReminderPage />
  </RootLayout>,
);
