import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { Route, Routes } from 'react-router';
import { DashboardActionItems } from '../features/action-items';
import { HomeDashboard } from '../features/home';
import { ActionItemsSlot } from './meeting-slots/ActionItemsSlot';
import { AssistantSlot } from './meeting-slots/AssistantSlot';
import { SummaryPanelSlot } from './meeting-slots/SummaryPanelSlot';
import { RouteErrorBoundary } from './RouteErrorBoundary';

export type RoutePath =
  | '/'
  | '/settings'
  | '/notifications'
  | '/school-mode'
  | '/meeting-details'
  | '/dictation'
  | '/action-items';

function Home() {
  return <HomeDashboard actionItems={<DashboardActionItems />} />;
}

export interface RouteEntry {
  path: RoutePath;
  // The home page is part of the start-up bundle; every other page loads on first visit.
  page: ComponentType | LazyExoticComponent<ComponentType>;
}

export const ROUTES: readonly RouteEntry[] = [
  { path: '/', page: Home },
  {
    path: '/settings',
    page: lazy(() =>
      import('../features/settings/SettingsPage').then((m) => ({ default: m.SettingsPage })),
    ),
  },
  {
    path: '/meeting-details',
    page: lazy(() =>
      import('../features/meetings').then((m) => ({
        default: () => (
          <m.MeetingDetailsPage
            SummaryPanel={SummaryPanelSlot}
            Assistant={AssistantSlot}
            ActionItems={ActionItemsSlot}
          />
        ),
      })),
    ),
  },
  {
    path: '/notifications',
    page: lazy(() =>
      import('../features/notifications/NotificationsPage').then((m) => ({
        default: m.NotificationsPage,
      })),
    ),
  },
  {
    path: '/action-items',
    page: lazy(() =>
      import('../features/action-items/page/ActionItemsPage').then((m) => ({
        default: m.ActionItemsPage,
      })),
    ),
  },
  {
    path: '/school-mode',
    page: lazy(() =>
      import('../features/school/SchoolModePage').then((m) => ({ default: m.SchoolModePage })),
    ),
  },
  {
    path: '/dictation',
    page: lazy(() =>
      import('../features/dictation/DictationPage').then((m) => ({
        default: () => <m.DictationPage />,
      })),
    ),
  },
];

export function AppRoutes() {
  return (
    <Routes>
      {ROUTES.map(({ path, page: Page }) => (
        <Route
          key={path}
          path={path}
          element={
            path === '/' ? (
              <Page />
            ) : (
              <RouteErrorBoundary>
                <Suspense fallback={null}>
                  <Page />
                </Suspense>
              </RouteErrorBoundary>
            )
          }
        />
      ))}
    </Routes>
  );
}
