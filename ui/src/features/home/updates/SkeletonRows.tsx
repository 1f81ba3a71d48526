// Two placeholder rows while a feed loads.
export function SkeletonRows() {
  return (
    <div aria-hidden="true">
      <div className="dashboard-skeleton dashboard-skeleton-row" />
      <div className="dashboard-skeleton dashboard-skeleton-row" />
    </div>
  );
}
