import '../../styles/globals.css';
import { mount } from '../../app/mount';
import { RootLayout } from '../../shell/RootLayout';
import { ReminderPage } from './ReminderPage';

mount(
  <RootLayout>
    <ReminderPage />
  </RootLayout>,
);
