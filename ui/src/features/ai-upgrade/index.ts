// The AI component download card: the local language model and the Japanese and Korean packs.
export { AIUpgradeIndicator } from './AIUpgradeIndicator';
export {
  applyLlmProgress,
  applyPackEvent,
  initialUpgradeState,
  overallPercent,
  upgradeItems,
  upgradeTitle,
  type PackItemId,
  type UpgradeState,
} from './aiUpgrade';
