import '../style/app.css';
import { runEffectsWithoutFrames } from '../app/effect-timing';
import { markOnce, PAGE_MARKS } from './page-timing';
import { startUp } from './start-up';

markOnce(PAGE_MARKS.moduleEvaluated);
runEffectsWithoutFrames();
startUp();
