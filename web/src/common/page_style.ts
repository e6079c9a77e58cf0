// The pages' own rules come inside their opening code, not as a sheet of
// their own: one request fewer before the terminal's prompt. They stand
// before every sheet a page links or adds later, as a first linked sheet
// would.
import { addStyle } from './dom';
import pageStyle from './style.css?inline';

addStyle(pageStyle, true);
