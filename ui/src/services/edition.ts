export type AppEdition = 'hybrid' | 'cloud';

// Fixed at build time. This build is the hybrid edition: REST calls use the page's own fetch
// and the cloud-only branches are not carried.
export const APP_EDITION = 'hybrid' as AppEdition;

export const isCloudEdition: boolean = APP_EDITION === 'cloud';
