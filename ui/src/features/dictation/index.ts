export * from './api';
export {
  DictationProvider,
  useDictation,
  useOptionalDictation,
  type DictationValue,
} from './DictationContext';
export { DictationTab } from './DictationTab';
export { PillView, WidgetView } from './OverlayViews';
