import '../../../styles/globals.css';
import { mount } from '../../mount';
import { SettingPage } from './SettingPage';

mount(<SettingPage />);
