import { render } from 'preact';

function Placeholder() {
  return <main data-testid="app-root" />;
}

const root = document.getElementById('root');
if (root) render(<Placeholder />, root);
