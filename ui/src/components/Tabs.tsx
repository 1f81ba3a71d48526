import * as RadixTabs from '@radix-ui/react-tabs';
import type { ReactNode } from 'react';

export interface TabItem {
  id: string;
  label: string;
  icon?: ReactNode;
  // A count after the label; none when absent.
  badge?: string | null;
}

// A tab list over `value`. `orientation` vertical lays the list out as a column (settings).
export function TabList({
  items,
  label,
  orientation = 'horizontal',
}: {
  items: readonly TabItem[];
  label: string;
  orientation?: 'horizontal' | 'vertical';
}) {
  return (
    <RadixTabs.List className={`tabs-list tabs-${orientation}`} aria-label={label}>
      {items.map((item) => (
        <RadixTabs.Trigger
          key={item.id}
          value={item.id}
          className="tab"
          data-testid={`tab-${item.id}`}
        >
          {item.icon && (
            <span className="tab-icon" aria-hidden="true">
              {item.icon}
            </span>
          )}
          {item.label}
          {item.badge && <span className="tab-badge">{item.badge}</span>}
        </RadixTabs.Trigger>
      ))}
    </RadixTabs.List>
  );
}

export const TabsRoot = RadixTabs.Root;
export const TabPanel = RadixTabs.Content;
