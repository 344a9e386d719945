import { mount } from '../../app/mount';
import { WidgetPage } from './WidgetPage';

mount(<WidgetPage />);
