import { useEffect } from 'react';

// Keeps `data-page-hidden` on the document element at "true" while the page is hidden.
export function usePageHiddenAttribute(): void {
  useEffect(() => {
    const update = () => {
      document.documentElement.dataset['pageHidden'] = document.hidden ? 'true' : 'false';
    };
    update();
    document.addEventListener('visibilitychange', update);
    return () => document.removeEventListener('visibilitychange', update);
  }, []);
}
