import { mount } from '../../app/mount';
import { SettingPage } from './SettingPage';

mount(<SettingPage />);
