export { LanguageSelection, type LanguageSelectionProps } from './LanguageSelection';
export { SidebarLanguageButton } from './SidebarLanguageButton';
export * from './languages';
export * from './reaction';
