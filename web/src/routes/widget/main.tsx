import '../../styles/globals.css';
import { mount } from '../../app/mount';
import { RootLayout } from '../../shell/RootLayout';
import { WidgetPage } from './WidgetPage';

mount(
  <RootLayout>
    <WidgetPage />
  </RootLayout>,
);
