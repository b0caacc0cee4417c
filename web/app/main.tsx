import '../style/app.css';
import { startUp } from './start-up';

startUp();
