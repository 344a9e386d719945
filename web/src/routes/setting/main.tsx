import '../../styles/globals.css';
import { mount } from '../../app/mount';
import { SettingPage } from './SettingPage';

mount(<SettingPage />);
