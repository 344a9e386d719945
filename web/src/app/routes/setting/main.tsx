// Entry of the main window: mounts the settings pages.
import '../../../styles/globals.css';
import { mount } from '../../mount';
import { SettingPage } from './SettingPage';

mount(<SettingPage />);
