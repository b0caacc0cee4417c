// A page that mounts only the in-app toast host, for the toast tests.
import { render } from 'preact';
import '../../../style/app.css';
import { useToasts, type ToastApi } from '../../../app/toasts';
import { ToastHost } from '../../../app/toasts';
import { LocaleProvider } from '../../../app/locale-context';

declare global {
  interface Window {
    __toasts?: ToastApi;
  }
}

function Expose() {
  window.__toasts = useToasts();
  return <main class="app app--soft" />;
}

const root = document.getElementById('root');
if (root)
  render(
    <LocaleProvider>
      <ToastHost>
        <Expose />
      </ToastHost>
    </LocaleProvider>,
    root,
  );
