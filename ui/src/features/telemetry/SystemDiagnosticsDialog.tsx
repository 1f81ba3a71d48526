import {
  CheckCircle2,
  CircleDashed,
  Loader2,
  RefreshCw,
  TriangleAlert,
  XCircle,
} from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button, Dialog, IconButton, notify } from '../../components';
import { getAppVersion } from '../../session/api';
import {
  buildReport,
  checkDefinitions,
  lastRecordingError,
  messageOf,
  SECTIONS,
  type CheckDefinition,
  type CheckDeps,
  type CheckState,
  type CheckStatus,
  type Section,
} from './diagnosticsChecks';
import { readRecentLogs } from './api';
import { scrub } from './scrub';
import './diagnostics.css';

const ICONS: Record<CheckStatus, React.ReactNode> = {
  pending: <CircleDashed size={16} aria-hidden="true" />,
  running: <Loader2 size={16} className="diagnostics-spin" aria-hidden="true" />,
  pass: <CheckCircle2 size={16} aria-hidden="true" />,
  warn: <TriangleAlert size={16} aria-hidden="true" />,
  fail: <XCircle size={16} aria-hidden="true" />,
};

const fresh = (d: CheckDefinition): CheckState => ({
  name: d.name,
  group: d.group,
  section: d.section,
  fixLabel: d.fixLabel,
  fixable: d.fix !== undefined,
  fixing: false,
  status: 'pending',
});

export function SystemDiagnosticsDialog({
  open,
  onOpenChange,
  deps,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  deps: CheckDeps;
}) {
  const definitions = useRef<CheckDefinition[]>([]);
  const [checks, setChecks] = useState<CheckState[]>([]);
  const [running, setRunning] = useState(0);
  const [version, setVersion] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const update = (name: string, change: Partial<CheckState>) =>
    setChecks((list) => list.map((c) => (c.name === name ? { ...c, ...change } : c)));

  const runOne = useCallback(async (d: CheckDefinition, failure: string) => {
    update(d.name, { status: 'running', detail: undefined });
    try {
      const result = await d.run();
      update(d.name, { status: result.status, detail: result.detail });
    } catch (error) {
      update(d.name, { status: 'fail', detail: messageOf(error, failure) });
    }
  }, []);

  const run = useCallback(
    async (section?: Section) => {
      if (!section) {
        definitions.current = checkDefinitions(deps);
        setChecks(definitions.current.map(fresh));
      }
      const chosen = definitions.current.filter((d) => !section || d.section === section);
      setRunning((n) => n + 1);
      await Promise.all(chosen.map((d) => runOne(d, 'Unexpected error')));
      setRunning((n) => n - 1);
    },
    [deps, runOne],
  );

  useEffect(() => {
    if (!open) return;
    void run();
    getAppVersion().then(setVersion, () => undefined);
  }, [open, run]);

  const fix = async (name: string) => {
    const d = definitions.current.find((c) => c.name === name);
    if (!d?.fix) return;
    update(name, { fixing: true });
    await d.fix().catch(() => undefined);
    update(name, { fixing: false });
    await runOne(d, 'Check failed');
  };

  const busy = running > 0 || checks.some((c) => c.status === 'pending' || c.status === 'running');
  const passed = checks.filter((c) => c.status === 'pass').length;

  const copy = async () => {
    let logs: { text: string } | { error: string };
    try {
      logs = {
        text: scrub(String((await readRecentLogs(200000, deps.invoke)) ?? '')),
      };
    } catch (error) {
      logs = { error: messageOf(error, 'unknown error') };
    }
    const report = buildReport(checks, version, lastRecordingError(deps.localStorage), logs);
    try {
      await navigator.clipboard.writeText(report);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
      notify.success('Copy Results');
    } catch {
      notify.error('Failed to copy to clipboard');
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="System Diagnostics"
      description={`Check local services and cloud connectivity${version ? ` — v${version}` : ''}`}
      closeLabel="Close"
      width="lg"
      testId="system-diagnostics"
    >
      <div className="diagnostics">
        {SECTIONS.map((section) => {
          const rows = checks.filter((c) => c.section === section.id);
          const sectionBusy = rows.some((c) => c.status === 'pending' || c.status === 'running');
          return (
            <section
              key={section.id}
              className="diagnostics-section"
              data-testid={`diagnostics-${section.id}`}
            >
              <header className="diagnostics-section-head">
                <h3>{section.label}</h3>
                {!sectionBusy && rows.length > 0 && (
                  <span className="diagnostics-count tabular">
                    {rows.filter((c) => c.status === 'pass').length}/{rows.length}
                  </span>
                )}
                <IconButton
                  label={`Run ${section.label} again`}
                  size="sm"
                  disabled={busy}
                  onClick={() => void run(section.id)}
                  icon={<RefreshCw size={14} aria-hidden="true" />}
                />
              </header>
              {section.groups.map((group) => {
                const inGroup = rows.filter((c) => c.group === group);
                if (!inGroup.length) return null;
                return (
                  <div key={group} className="diagnostics-group">
                    <h4>{group.toUpperCase()}</h4>
                    {inGroup.map((c) => (
                      <div
                        key={c.name}
                        className={`diagnostics-row diagnostics-${c.status}`}
                        data-testid="diagnostics-row"
                        data-status={c.status}
                      >
                        <span className="diagnostics-icon">{ICONS[c.status]}</span>
                        <span className="diagnostics-name">{c.name}</span>
                        <span className="diagnostics-detail" title={c.detail}>
                          {c.detail}
                        </span>
                        {c.fixable && (c.status === 'warn' || c.status === 'fail') && (
                          <Button
                            size="sm"
                            variant="secondary"
                            disabled={c.fixing}
                            onClick={() => void fix(c.name)}
                          >
                            {c.fixLabel ?? 'Fix'}
                          </Button>
                        )}
                      </div>
                    ))}
                  </div>
                );
              })}
            </section>
          );
        })}
        <footer className="diagnostics-footer">
          <span className="diagnostics-summary" data-testid="diagnostics-summary">
            {busy ? 'Running checks...' : `${passed}/${checks.length} checks passed`}
          </span>
          <div className="diagnostics-actions">
            {!busy && (
              <Button variant="secondary" onClick={() => void copy()}>
                {copied ? 'Copied' : 'Copy Results'}
              </Button>
            )}
            <Button variant="primary" disabled={busy} onClick={() => void run()}>
              Run Again
            </Button>
          </div>
        </footer>
      </div>
    </Dialog>
  );
}
