// Entry of the desktop widget window: mounts the widget page.
import '../../../styles/globals.css';
import { mount } from '../../mount';
import { RootLayout } from '../../shell/RootLayout';
import { WidgetPage } from './WidgetPage';

mount(
  <RootLayout>
    <WidgetPage />
  </RootLayout>,
);
