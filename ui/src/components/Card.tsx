import type { HTMLAttributes, ReactNode } from 'react';

export function Card({ className, ...rest }: HTMLAttributes<HTMLElement>) {
  return <section className={['card', className].filter(Boolean).join(' ')} {...rest} />;
}

// One settings concern: its title and description on the left, its control on the right,
// and optional content below.
export function SettingRow({
  title,
  description,
  control,
  children,
  testId,
}: {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <Card data-testid={testId}>
      <div className="setting-row">
        <div className="setting-text">
          <h3 className="setting-title">{title}</h3>
          {description && <p className="setting-description">{description}</p>}
        </div>
        {control && <div className="setting-control">{control}</div>}
      </div>
      {children}
    </Card>
  );
}
