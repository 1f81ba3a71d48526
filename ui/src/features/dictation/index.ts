export * from './api';
export {
  DictationProvider,
  useDictation,
  useOptionalDictation,
  type DictationValue,
} from './DictationContext';
export { PillView, WidgetView } from './overlay/OverlayViews';
