import '../style/app.css';
import { markOnce, PAGE_MARKS } from './page-timing';
import { startUp } from './start-up';

markOnce(PAGE_MARKS.moduleEvaluated);
startUp();
