import { ExternalLink } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Dialog, Logo } from '../../components';
import { getAppVersion, openExternalUrl } from '../../session/api';
import { cloud } from '../../services/cloud';

export function AboutDialog({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!open || version !== null) return;
    getAppVersion().then(setVersion, (error: unknown) =>
      console.warn('[About] version failed:', String(error)),
    );
  }, [open, version]);

  const pages = cloud().settings.aboutPages;
  const openPage = (url: string) => {
    openExternalUrl(url).catch((error: unknown) =>
      console.warn('[About] open_external_url failed:', String(error)),
    );
  };
  const links: Array<[string, string]> = [
    [t('about.website'), pages.website],
    [t('about.privacy'), pages.privacy],
    [t('about.terms'), pages.terms],
  ];
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t('about.title')}
      closeLabel={t('common.close')}
      width="sm"
      testId="about-dialog"
    >
      <div className="about">
        <Logo size={48} />
        <div className="about-name">Murnavel</div>
        <div className="about-version tabular" data-testid="about-version">
          {version ? t('about.version', { version }) : t('common.loading')}
        </div>
        <p className="about-tagline">{t('about.tagline')}</p>
        <div className="about-links">
          {links.map(([label, url]) => (
            <Button
              key={url}
              variant="ghost"
              size="sm"
              icon={<ExternalLink size={14} />}
              onClick={() => openPage(url)}
            >
              {label}
            </Button>
          ))}
        </div>
      </div>
    </Dialog>
  );
}
