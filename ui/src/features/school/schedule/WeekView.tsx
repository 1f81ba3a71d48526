import { ChevronLeft, ChevronRight, X } from 'lucide-react';
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, IconButton, TextField } from '../../../components';
import { classColorVar, endAfter, slotMinutes, WEEKDAY_LABELS } from '../classes/classForm';
import { addDays, toLocalIsoDate, weekdayOf } from '../dates';
import type { ClassOccurrence } from '../occurrences';
import { useSchoolMode } from '../SchoolModeProvider';
import { getWeekStartsOn } from '../storage';
import { blockBox, hourRange, layoutColumns, weekStart } from './weekGrid';

const HOUR_PX = 60;
const VALID_TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

interface Popover {
  occurrence: ClassOccurrence;
  x: number;
  y: number;
  mode: 'menu' | 'cancel' | 'reschedule';
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function rangeLabel(first: string, last: string, language: string) {
  const month = (date: string) =>
    new Date(`${date}T12:00:00`).toLocaleDateString(language, { month: 'short' });
  const day = (date: string) => String(Number(date.slice(8, 10)));
  const year = first.slice(0, 4);
  return first.slice(0, 7) === last.slice(0, 7)
    ? `${month(first)} ${day(first)} – ${day(last)}, ${year}`
    : `${month(first)} ${day(first)} – ${month(last)} ${day(last)}, ${year}`;
}

// One week of class occurrences on an hour grid; a click on one cancels or moves it.
export function WeekView({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange: (o: boolean) => void;
}) {
  const { t, i18n } = useTranslation();
  const { getOccurrencesInRange, cancelOccurrence, rescheduleOccurrence } = useSchoolMode();
  const [anchor, setAnchor] = useState(() => toLocalIsoDate(new Date()));
  const [now, setNow] = useState(() => new Date());
  const [popover, setPopover] = useState<Popover | null>(null);
  const [reason, setReason] = useState('');
  const [moved, setMoved] = useState({ date: '', start: '', end: '' });
  const [length, setLength] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, [open]);

  const first = weekStart(anchor, getWeekStartsOn());
  const days = Array.from({ length: 7 }, (_, i) => addDays(first, i));
  const occurrences = open ? getOccurrencesInRange(first, addDays(first, 6)) : [];
  const [fromHour, toHour] = hourRange(occurrences);
  const today = toLocalIsoDate(now);
  const nowMinutes = now.getHours() * 60 + now.getMinutes();

  const close = () => {
    setPopover(null);
    setError(null);
    onOpenChange(false);
  };

  const openPopover = (event: MouseEvent, occurrence: ClassOccurrence) => {
    const grid = (event.currentTarget as HTMLElement).closest('.week-grid') as HTMLElement;
    const box = grid.getBoundingClientRect();
    setPopover({
      occurrence,
      x: Math.min(event.clientX - box.left, box.width - 272),
      y: Math.min(event.clientY - box.top, box.height - 280),
      mode: 'menu',
    });
    setReason('');
    setError(null);
    setMoved({ date: occurrence.date, start: occurrence.start, end: occurrence.end });
    setLength(slotMinutes(occurrence));
  };

  const change = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      setPopover(null);
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  const dayLabel = (date: string) =>
    new Date(`${date}T12:00:00`).toLocaleDateString(i18n.language || 'en', { weekday: 'short' });

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title={t('schoolMode.weekViewTitle')}
      closeLabel={t('common.close')}
      width="lg"
      testId="week-view"
    >
      <div className="week-toolbar">
        <IconButton
          label={t('schoolMode.previousWeek')}
          icon={<ChevronLeft size={16} />}
          onClick={() => setAnchor(addDays(anchor, -7))}
        />
        <IconButton
          label={t('schoolMode.nextWeek')}
          icon={<ChevronRight size={16} />}
          onClick={() => setAnchor(addDays(anchor, 7))}
        />
        <Button size="sm" onClick={() => setAnchor(toLocalIsoDate(new Date()))}>
          {t('common.today')}
        </Button>
        <span className="school-grow week-range" data-testid="week-range">
          {rangeLabel(first, days[6]!, i18n.language || 'en')}
        </span>
      </div>
      <div className="week-header">
        <span />
        {days.map((date) => (
          <span key={date} className="week-day" data-today={date === today ? '' : undefined}>
            {dayLabel(date)} {Number(date.slice(8, 10))}
          </span>
        ))}
      </div>
      <div className="week-grid" style={{ height: (toHour - fromHour) * HOUR_PX }}>
        <div className="week-hours">
          {Array.from({ length: toHour - fromHour }, (_, i) => (
            <span key={i} className="week-hour" style={{ top: i * HOUR_PX }}>
              {String(fromHour + i).padStart(2, '0')}:00
            </span>
          ))}
        </div>
        {days.map((date) => (
          <div key={date} className="week-column" data-today={date === today ? '' : undefined}>
            {layoutColumns(occurrences.filter((o) => o.date === date)).map(
              ({ occurrence, column, columns }) => {
                const box = blockBox(occurrence, fromHour);
                if (!box) return null;
                const width = 100 / columns;
                const where = occurrence.location ? ` · ${occurrence.location}` : '';
                return (
                  <button
                    key={`${occurrence.classId}-${occurrence.originalDate}-${occurrence.slotIndex}`}
                    type="button"
                    className="week-block"
                    data-rescheduled={occurrence.isRescheduled ? '' : undefined}
                    data-testid="week-block"
                    title={`${occurrence.className} — ${occurrence.start}–${occurrence.end}${where}`}
                    style={{
                      top: box.top,
                      height: box.height,
                      width: `calc(${width}% - 8px)`,
                      left: `calc(${column * width}% + 4px)`,
                      borderLeftColor: classColorVar(occurrence.color),
                    }}
                    onClick={(event) => openPopover(event, occurrence)}
                  >
                    <span className="week-block-name">{occurrence.className}</span>
                    <span className="week-block-time">
                      {occurrence.start}–{occurrence.end}
                    </span>
                    {box.height > 44 && occurrence.location && (
                      <span className="week-block-time">{occurrence.location}</span>
                    )}
                  </button>
                );
              },
            )}
            {date === today && nowMinutes >= fromHour * 60 && nowMinutes < toHour * 60 && (
              <span className="week-now" style={{ top: nowMinutes - fromHour * 60 }} />
            )}
          </div>
        ))}
        {popover && (
          <div
            className="week-popover"
            style={{ left: Math.max(0, popover.x), top: Math.max(0, popover.y) }}
            data-testid="week-popover"
          >
            <div className="school-heading">
              <span className="school-grow school-class-name">{popover.occurrence.className}</span>
              <IconButton
                size="sm"
                label={t('common.close')}
                icon={<X size={14} />}
                onClick={() => setPopover(null)}
              />
            </div>
            <p className="school-muted">
              {WEEKDAY_LABELS[weekdayOf(popover.occurrence.date)]} · {popover.occurrence.start}–
              {popover.occurrence.end}
            </p>
            {popover.occurrence.location && (
              <p className="school-muted">{popover.occurrence.location}</p>
            )}
            {popover.mode === 'menu' && (
              <div className="school-actions">
                <Button size="sm" onClick={() => setPopover({ ...popover, mode: 'cancel' })}>
                  {t('schoolMode.cancelOccurrence', 'Cancel class')}
                </Button>
                <Button size="sm" onClick={() => setPopover({ ...popover, mode: 'reschedule' })}>
                  {t('schoolMode.rescheduleOccurrence', 'Reschedule')}
                </Button>
              </div>
            )}
            {popover.mode === 'cancel' && (
              <>
                <TextField
                  label={t('schoolMode.cancelReason', 'Reason (optional)')}
                  placeholder={t('schoolMode.cancelReason', 'Reason (optional)')}
                  value={reason}
                  onChange={(e) => setReason(e.target.value)}
                />
                <div className="school-actions">
                  <Button size="sm" onClick={() => setPopover({ ...popover, mode: 'menu' })}>
                    {t('common.back')}
                  </Button>
                  <Button
                    size="sm"
                    variant="danger"
                    disabled={busy}
                    data-testid="confirm-cancel"
                    onClick={() =>
                      void change(() =>
                        cancelOccurrence(
                          popover.occurrence.classId,
                          popover.occurrence.originalDate,
                          popover.occurrence.slotIndex,
                          reason === '' ? null : reason,
                        ),
                      )
                    }
                  >
                    {busy ? t('common.saving') : t('schoolMode.confirmCancel', 'Confirm cancel')}
                  </Button>
                </div>
              </>
            )}
            {popover.mode === 'reschedule' && (
              <>
                <TextField
                  label={t('schoolMode.fieldStartDate')}
                  type="date"
                  value={moved.date}
                  onChange={(e) => setMoved({ ...moved, date: e.target.value })}
                  data-testid="reschedule-date"
                />
                <div className="school-row">
                  <TextField
                    label={t('schoolMode.fieldStart')}
                    type="time"
                    value={moved.start}
                    data-testid="reschedule-start"
                    onChange={(e) => {
                      const start = e.target.value;
                      setMoved({
                        ...moved,
                        start,
                        end:
                          VALID_TIME.test(start) && length !== null
                            ? endAfter(start, length)
                            : moved.end,
                      });
                    }}
                  />
                  <TextField
                    label={t('schoolMode.fieldEnd')}
                    type="time"
                    value={moved.end}
                    onChange={(e) => setMoved({ ...moved, end: e.target.value })}
                  />
                </div>
                <div className="school-actions">
                  <Button size="sm" onClick={() => setPopover({ ...popover, mode: 'menu' })}>
                    {t('common.back')}
                  </Button>
                  <Button
                    size="sm"
                    variant="primary"
                    disabled={busy || !moved.date || !moved.start || !moved.end}
                    data-testid="confirm-reschedule"
                    onClick={() =>
                      void change(() =>
                        rescheduleOccurrence({
                          classId: popover.occurrence.classId,
                          originalDate: popover.occurrence.originalDate,
                          slotIndex: popover.occurrence.slotIndex,
                          newDate: moved.date,
                          newStart: moved.start,
                          newEnd: moved.end,
                        }),
                      )
                    }
                  >
                    {busy ? t('common.saving') : t('schoolMode.confirmReschedule', 'Reschedule')}
                  </Button>
                </div>
              </>
            )}
            {error && (
              <p className="school-error" role="alert">
                {error}
              </p>
            )}
          </div>
        )}
      </div>
      <div className="week-legend school-muted">
        <span className="week-swatch" /> {t('schoolMode.weekViewLegendClass', 'Class')}
        <span className="week-swatch" data-rescheduled="" />{' '}
        {t('schoolMode.weekViewLegendRescheduled', 'Rescheduled')}
      </div>
    </Dialog>
  );
}
